#pragma once

#include <QString>
#include <QStringList>

// An ordered list of texts, used for statement lines, captions and folder listings.
class TStrings {
public:
    TStrings() = default;
    TStrings(std::initializer_list<QString> items) : items_(items) {}

    void Clear() { items_.clear(); }
    void Add(const QString& s) { items_.append(s); }
    int Count() const { return static_cast<int>(items_.size()); }
    const QString& operator[](int i) const { return items_[i]; }
    QString& operator[](int i) { return items_[i]; }
    void Assign(const TStrings& other) { items_ = other.items_; }
    // The lines joined with line feeds: a statement is its lines joined.
    QString Text() const { return items_.join(QLatin1Char('\n')); }

    const QStringList& list() const { return items_; }
    QStringList::const_iterator begin() const { return items_.begin(); }
    QStringList::const_iterator end() const { return items_.end(); }

private:
    QStringList items_;
};

using TStringList = TStrings;
