// notices-publish: writes <name>.CAB, the program's own files, <name>.UPI and its signature.
//
// Make the signing key once with minisign's own command and keep the secret half offline:
//   minisign -G -W -p notices.pub -s notices.key     (no password), or
//   minisign -G -p notices.pub -s notices.key        (password; pass it with --key-password-env)
// The text of notices.pub goes into the tool's public key setting.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdlib>

#include "publish/Publisher.h"

// Turns the command line into PublishOptions and hands them to publishUpdate. Exit status is 2 for
// wrong use, 1 when publishing throws and 0 otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("notices-publish"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Builds the update folder's files from a finished build folder."));
    parser.addHelpOption();
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("Base name of the update files."),
                                  QStringLiteral("name"));
    const QCommandLineOption build(QStringLiteral("build"), QStringLiteral("The build folder."),
                                   QStringLiteral("folder"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("minisign secret key."),
                                 QStringLiteral("file"));
    const QCommandLineOption passwordEnv(
        QStringLiteral("key-password-env"),
        QStringLiteral("Environment variable holding the key's password."), QStringLiteral("var"));
    const QCommandLineOption sequence(
        QStringLiteral("sequence"), QStringLiteral("Build sequence number."), QStringLiteral("n"));
    const QCommandLineOption appFile(
        QStringLiteral("app-file"),
        QStringLiteral("A program file (relative to the build folder) the updater swaps in."),
        QStringLiteral("path"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Program to start after the update."),
                                   QStringLiteral("prog"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("Its parameters, as one text."),
                                    QStringLiteral("text"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Output folder."),
                                 QStringLiteral("folder"));
    parser.addOptions({name, build, key, passwordEnv, sequence, appFile, start, params, out});
    // process() ends the program itself on --help or on an unknown option, so the code below sees
    // only parsed input.
    parser.process(app);

    QTextStream err(stderr);
    // An option given with empty text counts as missing. The remaining options are optional: a run
    // with only these five publishes no program files and uses an empty key password.
    for (const QCommandLineOption* required : {&name, &build, &key, &sequence, &out}) {
        if (!parser.isSet(*required) || parser.value(*required).isEmpty()) {
            err << "notices-publish: --" << required->names().constFirst() << " is required\n"
                << parser.helpText();
            return 2;
        }
    }
    PublishOptions options;
    options.name = parser.value(name);
    options.buildDir = parser.value(build);
    options.secretKeyPath = parser.value(key);
    bool ok = false;
    // toLongLong sets ok to false for text such as "" or "12a". A value like "-3" parses, but it
    // is refused by the test below, so the sequence is always 0 or more.
    options.sequence = parser.value(sequence).toLongLong(&ok);
    if (!ok || options.sequence < 0) {
        err << "notices-publish: --sequence must be a whole number of 0 or more\n";
        return 2;
    }
    // The password comes from the environment, not the command line. An unset variable is wrong
    // use, but a variable set to empty text gives an empty password, as needed for a key made with
    // -W.
    if (parser.isSet(passwordEnv)) {
        const QByteArray var = parser.value(passwordEnv).toLocal8Bit();
        if (!qEnvironmentVariableIsSet(var.constData())) {
            err << "notices-publish: the environment variable " << parser.value(passwordEnv)
                << " is not set\n";
            return 2;
        }
        options.keyPassword = qgetenv(var.constData());
    }
    // Each repeated --app-file adds one path, kept in the order given.
    options.appFiles = parser.values(appFile);
    options.startApp = parser.value(start);
    options.startParams = parser.value(params);
    options.outDir = parser.value(out);

    try {
        // File names are printed only after publishUpdate returns, so a failed run prints nothing
        // on standard output.
        const QStringList written = publishUpdate(options);
        QTextStream cout(stdout);
        for (const QString& file : written) {
            cout << file << '\n';
        }
    } catch (const std::exception& e) {
        err << "notices-publish: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    return 0;
}
