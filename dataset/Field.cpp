// SPDX-License-Identifier: GPL-3.0-or-later
// TField: reads and writes one field of the current record through its table.
#include "dataset/Field.h"

#include "dataset/DatabaseError.h"
#include "dataset/Table.h"
#include "dataset/TablePrivate.h"

namespace {

using paradox::FieldType;

// Reads and writes one column of a table's current record. Reads go through the table's private
// data and give null or empty results while no table is open. Writes check that the table is
// active, switch it from browsing to editing if needed, put the value into the shared edit buffer,
// mark it modified and emit RecordChanged. IsValidChar and CanHold test input beforehand without
// changing anything.
bool isEditing(TDataSetState state)
{
    return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

} // namespace

// The QObject has no parent, so whoever creates the field must also delete it. Name, type and size
// are copied from the definition, so DisplayWidth, IsBlob and IsValidChar work without an open
// table.
TField::TField(TTable* dataSet, int index, const paradox::Field& definition)
    : QObject(nullptr)
    , m_dataSet(dataSet)
    , m_index(index)
    , m_name(QString::fromStdString(definition.name))
    , m_type(definition.type)
    , m_size(definition.size)
    , m_required(definition.required)
{ }

// Widths count characters, with room for the sign: -32768 takes 6 and -2147483648 takes 11. An
// Alpha field is as wide as its declared size.
int TField::DisplayWidth() const
{
    switch (m_type) {
    case FieldType::Alpha:
        return m_size;
    case FieldType::Short:
        return 6;
    case FieldType::Long:
    case FieldType::AutoInc:
        return 11;
    case FieldType::Logical:
        return 5;
    case FieldType::Date:
    case FieldType::Time:
        return 10;
    case FieldType::Timestamp:
        return 18;
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Bcd:
        return 15;
    default:
        return 10;
    }
}

bool TField::IsBlob() const
{
    switch (m_type) {
    case FieldType::Memo:
    case FieldType::Blob:
    case FieldType::FormattedMemo:
    case FieldType::Ole:
    case FieldType::Graphic:
        return true;
    default:
        return false;
    }
}

bool TField::IsNull() const
{
    if (!m_dataSet->d->table)
        return true;
    return paradox::isBlank(m_dataSet->d->currentValue(m_index));
}

QString TField::AsString() const
{
    const auto& d = m_dataSet->d;
    if (!d->table)
        return {};
    // Outside editing, Alpha text is decoded straight from the row's bytes at the field's offset.
    // During an edit or insert the pending value is in the buffer, not in those bytes, so the
    // general path below must be taken.
    if (m_type == FieldType::Alpha && !isEditing(d->state)) {
        const TTable::Private::Row* row = d->currentRow();
        if (!row)
            return {};
        return d->alphaText(row->bytes.data() + d->table->fields()[std::size_t(m_index)].offset, m_size, m_text);
    }
    return QString::fromStdString(paradox::formatValue(d->currentValue(m_index), d->table->fields()[m_index]));
}

QVariant TField::Value() const
{
    if (!m_dataSet->d->table)
        return {};
    // The stored type decides the QVariant's type: text, integer, double, bool or raw bytes. A
    // blank gives an invalid QVariant, and what remains falls back to text.
    const paradox::Value value = m_dataSet->d->currentValue(m_index);
    if (const auto* s = std::get_if<std::string>(&value))
        return QString::fromStdString(*s);
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return QVariant::fromValue<qlonglong>(*i);
    if (const auto* v = std::get_if<double>(&value))
        return *v;
    if (const auto* b = std::get_if<bool>(&value))
        return *b;
    if (const auto* bytes = std::get_if<paradox::Bytes>(&value))
        return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
    if (paradox::isBlank(value))
        return {};
    return AsString(); // dates, times and BCD numbers as the table shows them
}

void TField::SetAsString(const QString& text)
{
    TTable::Private& d = *m_dataSet->d;
    d.checkActive();
    if (d.state == TDataSetState::dsBrowse)
        m_dataSet->Edit();
    // The state is read again after Edit, so a table that did not enter editing, or was in some
    // other state to begin with, is refused here.
    if (!isEditing(d.state))
        d.fail(QStringLiteral("Dataset not in edit or insert mode"));

    const paradox::Field& definition = d.table->fields()[m_index];
    paradox::Value value;
    // Empty text skips parsing and leaves the value blank, the same result as Clear.
    if (!text.isEmpty()) {
        const std::string utf8 = text.toStdString();
        try {
            value = paradox::parseValue(utf8, definition);
            if (definition.isText()) {
                const std::string stored = d.table->encode(utf8);
                // The limit applies to the text as encoded for the table, not to its UTF-8 form,
                // in which an accented letter takes more than one byte.
                if (definition.type == FieldType::Alpha && int(stored.size()) > definition.size)
                    d.fail(QStringLiteral("Field '%1' holds at most %2 characters").arg(m_name).arg(m_size));
            }
        } catch (const paradox::Error& e) {
            throw EDatabaseError(QString::fromUtf8(e.what()));
        }
    }
    // Reached only after parsing, so text that does not parse leaves the earlier buffer value in
    // place, although the table may already have switched to editing.
    d.buffer[std::size_t(m_index)] = std::move(value);
    d.modified = true;
    emit m_dataSet->RecordChanged(this);
}

void TField::SetValue(const QVariant& value)
{
    // A null clears the field; other values pass through their text form and so meet the same
    // parsing and length checks as typed input.
    if (value.isNull())
        Clear();
    else
        SetAsString(value.toString());
}

void TField::Clear()
{
    TTable::Private& d = *m_dataSet->d;
    d.checkActive();
    if (d.state == TDataSetState::dsBrowse)
        m_dataSet->Edit();
    if (!isEditing(d.state))
        d.fail(QStringLiteral("Dataset not in edit or insert mode"));
    d.buffer[std::size_t(m_index)] = paradox::Value();
    d.modified = true;
    emit m_dataSet->RecordChanged(this);
}

// Judges one character without its position, so a Long field accepts each character of "1-2";
// whether the whole is a number is settled by the parsing in SetAsString. Types not listed, such
// as Graphic, accept no character.
bool TField::IsValidChar(QChar ch) const
{
    switch (m_type) {
    case FieldType::Alpha:
    case FieldType::Memo:
    case FieldType::FormattedMemo:
        return ch.isPrint();
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
        return ch.isDigit() || ch == u'+' || ch == u'-';
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Bcd:
        return ch.isDigit() || ch == u'+' || ch == u'-' || ch == u'.' || ch == u'e' || ch == u'E';
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::Logical:
        return ch.isPrint();
    default:
        return false;
    }
}

bool TField::CanHold(const QString& text) const
{
    const TTable::Private& d = *m_dataSet->d;
    if (!d.table)
        return false;
    for (const QChar ch : text) {
        if (!IsValidChar(ch))
            return false;
    }
    const paradox::Field& definition = d.table->fields()[m_index];
    // For types other than text the characters alone decide, so true does not promise that
    // SetAsString will succeed.
    if (!definition.isText())
        return true;
    std::string stored;
    if (!d.table->tryEncode(text.toStdString(), stored))
        return false;
    // Only Alpha has a length limit: with a size of 25, 25 encoded bytes fit and 26 do not.
    return definition.type != FieldType::Alpha || int(stored.size()) <= definition.size;
}

void TField::FocusControl()
{
    // Emits the table's signal, not one of the field's own; a TDataSource bound to the table
    // relays it to the controls.
    emit m_dataSet->FocusControl(this);
}
