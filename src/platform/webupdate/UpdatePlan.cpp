/*
 * Carries the hand-over from the tool to the updater across a command line and back.
 * formatUpdaterArgs writes each field as an option and its value, and parseUpdaterArgs reads them
 * back into an UpdatePlan, then checks the whole plan before returning it. Files are emitted and
 * appended in list order, so a round trip keeps the swap order. The outcome helpers map
 * UpdateOutcome to and from the text of the outcome environment variable.
 */
#include "platform/webupdate/UpdatePlan.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <climits>

#include "platform/core/SysUtils.h"
#include "platform/webupdate/SafePath.h"

namespace {

// Lower-case hex, two digits per byte, so a 32-byte digest gives the 64 digits sha256FromHex
// expects.
QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// 32 raw bytes from 64 hex digits; empty otherwise.
QByteArray sha256FromHex(const QString& text) {
    // Both lengths are checked because a 64-character string need not decode to 32 bytes.
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return text.size() == 64 && raw.size() == 32 ? raw : QByteArray();
}

}  // namespace

QStringList formatUpdaterArgs(const UpdatePlan& plan) {
    QStringList args{QStringLiteral("--app-dir"),    plan.appDir,
                     QStringLiteral("--pid"),        QString::number(plan.tool.pid),
                     QStringLiteral("--start-time"), QString::number(plan.tool.startTime),
                     QStringLiteral("--boot-id"),    plan.tool.bootId,
                     QStringLiteral("--wait-ms"),    QString::number(plan.wait.count())};
    // The default -1 is left out, and the parser's default is also -1, so "no handed-down lock"
    // survives the round trip.
    if (plan.lockHandle >= 0)
        args << QStringLiteral("--lock-handle") << QString::number(plan.lockHandle);
    for (const StagedFile& f : plan.files)
        args << QStringLiteral("--file") << f.staged << f.target << hex(f.sha256);
    // With no program to start, the start, hash and params options are all left out, and the
    // parser then keeps startProgram empty.
    if (!plan.startProgram.isEmpty()) {
        args << QStringLiteral("--start") << plan.startProgram << QStringLiteral("--start-sha256")
             << hex(plan.startSha256) << QStringLiteral("--params") << plan.startParams;
    }
    return args;
}

std::optional<UpdatePlan> parseUpdaterArgs(const QStringList& args, QString& error) {
    UpdatePlan plan;
    bool havePid = false;
    // True when count values follow the option at i. For example, with 4 arguments and "--file" at
    // 0, need(0, 3) checks 0 + 3 < 4 and passes.
    auto need = [&](qsizetype i, qsizetype count) {
        if (i + count < args.size())
            return true;
        error = QStringLiteral("missing value after %1").arg(args.at(i));
        return false;
    };
    // Negative numbers are refused as well. The option's name for the message is read from i - 1,
    // so this is only called after i has been moved onto the value.
    auto number = [&](qsizetype i, qint64& out) {
        bool ok = false;
        out = args.at(i).toLongLong(&ok);
        if (!ok || out < 0)
            error = QStringLiteral("bad %1").arg(args.at(i - 1));
        return ok && out >= 0;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        qint64 value = 0;
        // --file is taken first because it alone takes three values. Every other option takes one.
        if (a == QLatin1String("--file")) {
            if (!need(i, 3))
                return std::nullopt;
            const StagedFile f{args.at(i + 1), args.at(i + 2), sha256FromHex(args.at(i + 3))};
            if (f.sha256.isEmpty()) {
                error = QStringLiteral("bad SHA-256 for %1").arg(f.target);
                return std::nullopt;
            }
            plan.files.append(f);
            i += 3;
            continue;
        }
        const bool known = a == QLatin1String("--app-dir") || a == QLatin1String("--pid") ||
                           a == QLatin1String("--start-time") || a == QLatin1String("--boot-id") ||
                           a == QLatin1String("--wait-ms") || a == QLatin1String("--lock-handle") ||
                           a == QLatin1String("--start") || a == QLatin1String("--start-sha256") ||
                           a == QLatin1String("--params");
        if (!known) {
            error = QStringLiteral("unknown argument %1").arg(a);
            return std::nullopt;
        }
        if (!need(i, 1))
            return std::nullopt;
        // i is moved onto the value here, so the loop's ++i steps past it.
        const QString& v = args.at(++i);
        if (a == QLatin1String("--app-dir")) {
            plan.appDir = v;
        } else if (a == QLatin1String("--pid")) {
            if (!number(i, plan.tool.pid))
                return std::nullopt;
            havePid = true;
        } else if (a == QLatin1String("--start-time")) {
            if (!number(i, value))
                return std::nullopt;
            plan.tool.startTime = quint64(value);
        } else if (a == QLatin1String("--boot-id")) {
            plan.tool.bootId = v;
        } else if (a == QLatin1String("--wait-ms")) {
            if (!number(i, value) || value > INT_MAX)
                return std::nullopt;
            plan.wait = std::chrono::milliseconds(value);
        } else if (a == QLatin1String("--lock-handle")) {
            if (!number(i, plan.lockHandle))
                return std::nullopt;
        } else if (a == QLatin1String("--start")) {
            plan.startProgram = v;
        } else if (a == QLatin1String("--start-sha256")) {
            // A malformed hash becomes empty here and is caught only by the --start check after
            // the loop.
            plan.startSha256 = sha256FromHex(v);
        } else {
            // Only --params is left for this branch, because unknown options have already been
            // refused.
            plan.startParams = v;
        }
    }
    // Each check runs after the whole command line is read, so option order does not matter and
    // the last repeat of an option wins.
    if (plan.appDir.isEmpty() || !QFileInfo(plan.appDir).isDir()) {
        error = QStringLiteral("--app-dir must name an existing folder");
        return std::nullopt;
    }
    if (!havePid || plan.tool.pid <= 0) {
        error = QStringLiteral("--pid must be a process id");
        return std::nullopt;
    }
    QSet<QString> targets;
    for (const StagedFile& f : plan.files) {
        if (!safepath::isSafe(f.staged) || !safepath::isSafe(f.target)) {
            error = QStringLiteral("path outside the application folder: %1").arg(f.target);
            return std::nullopt;
        }
        // Targets are compared case-folded, so "A.dll" and "a.DLL" count as the same target and
        // are refused.
        if (targets.contains(f.target.toCaseFolded())) {
            error = QStringLiteral("target listed twice: %1").arg(f.target);
            return std::nullopt;
        }
        targets.insert(f.target.toCaseFolded());
    }
    if (!plan.startProgram.isEmpty()) {
        if (!safepath::isSafe(plan.startProgram)) {
            error = QStringLiteral("program outside the application folder");
            return std::nullopt;
        }
        if (plan.startSha256.isEmpty()) {
            error = QStringLiteral("--start needs --start-sha256");
            return std::nullopt;
        }
    }
    return plan;
}

QByteArray outcomeText(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::Failed:
            return QByteArrayLiteral("failed");
        case UpdateOutcome::DiskFull:
            return QByteArrayLiteral("disk-full");
        case UpdateOutcome::None:
            break;
    }
    return QByteArray();
}

// Empty means None, "disk-full" means DiskFull, and any other text, including a misspelling, reads
// as Failed.
UpdateOutcome outcomeFromText(const QByteArray& text) {
    if (text.isEmpty())
        return UpdateOutcome::None;
    return text == outcomeText(UpdateOutcome::DiskFull) ? UpdateOutcome::DiskFull
                                                        : UpdateOutcome::Failed;
}
