// SPDX-License-Identifier: GPL-3.0-or-later
// TDataSource: relays a TTable's notifications to the data-aware controls bound to it.
#include "dataset/DataSource.h"

#include "dataset/Table.h"

TDataSource::TDataSource(QObject* owner)
    : QObject(owner)
{ }

TTable* TDataSource::DataSet() const
{
    return m_dataSet;
}

void TDataSource::SetDataSet(TTable* dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    m_dataSet = dataSet;
    if (dataSet) {
        connect(dataSet, &TTable::ActiveChanged, this, &TDataSource::ActiveChanged);
        connect(dataSet, &TTable::DataSetChanged, this, &TDataSource::DataSetChanged);
        connect(dataSet, &TTable::DataSetScrolled, this, &TDataSource::DataSetScrolled);
        connect(dataSet, &TTable::RecordChanged, this, &TDataSource::RecordChanged);
        connect(dataSet, &TTable::StateChanged, this, &TDataSource::StateChanged);
        connect(dataSet, &TTable::UpdateData, this, &TDataSource::UpdateData);
        connect(dataSet, &TTable::FocusControl, this, &TDataSource::FocusControl);
    }
    // The controls show the new data set at once.
    emit ActiveChanged();
    emit DataSetChanged();
}

// The generated meta-object code needs TTable complete (the DataSet property).
#include "moc_DataSource.cpp"
