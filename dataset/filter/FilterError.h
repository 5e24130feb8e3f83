// SPDX-License-Identifier: GPL-3.0-or-later
// The error raised while reading or compiling a filter text; the table component turns it into its own message.
#ifndef PENNADEX_DATASET_FILTER_FILTERERROR_H
#define PENNADEX_DATASET_FILTER_FILTERERROR_H

#include <QString>

#include <stdexcept>

namespace filter {

class FilterError : public std::runtime_error
{
public:
    enum class Kind {
        Syntax, // the text does not parse
        FieldNotFound, // a name that is no field of the table (name() as the filter wrote it)
        TypeMismatch, // a field that cannot be compared with the constant given
    };

    FilterError(Kind kind, const QString& message, const QString& name = {})
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_name(name)
    { }

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }
    QString name() const { return m_name; }

private:
    Kind m_kind;
    QString m_name;
};

} // namespace filter

#endif
