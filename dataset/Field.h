// SPDX-License-Identifier: GPL-3.0-or-later
// TField: one field of a TTable's current record.
#ifndef PENNADEX_DATASET_FIELD_H
#define PENNADEX_DATASET_FIELD_H

#include "paradox/Table.h"

#include <QObject>
#include <QString>
#include <QVariant>

class TTable;

class TField : public QObject
{
    Q_OBJECT

public:
    TField(TTable* dataSet, int index, const paradox::Field& definition);

    TTable* DataSet() const { return m_dataSet; }
    int Index() const { return m_index; } // position in the table's record
    QString FieldName() const { return m_name; } // as the table spells it
    QString DisplayName() const { return m_name; }
    paradox::FieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    int DisplayWidth() const; // characters: the width for Alpha, a type default else
    bool Required() const { return m_required; }
    bool IsBlob() const;

    // The current record's value (the edit buffer while editing or inserting).
    bool IsNull() const;
    QString AsString() const;
    QVariant Value() const;
    // Setting a value puts the table into editing first when it is browsing (as the classic component does when
    // a data-aware control changes a field). Throws EDatabaseError when the text does not fit the field.
    void SetAsString(const QString& text);
    void SetValue(const QVariant& value);
    void Clear();

    // Whether the field accepts CH as typed input (the grid beeps and drops it otherwise).
    bool IsValidChar(QChar ch) const;
    // Whether TEXT fits the field as it is typed: a text field takes only characters of the table's code page, and
    // an Alpha field no more than its width; other fields take their valid characters (the value is checked when
    // it is stored). False while the table is closed.
    bool CanHold(const QString& text) const;

    // Asks the data-aware controls to put the input focus on this field.
    void FocusControl();

private:
    TTable* m_dataSet;
    int m_index;
    QString m_name;
    paradox::FieldType m_type;
    int m_size;
    bool m_required;
    mutable QString m_text; // the storage AsString writes an Alpha field's text into
};

#endif
