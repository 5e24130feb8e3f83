// SPDX-License-Identifier: GPL-3.0-or-later
// TDataSource: links data-aware controls to a TTable and tells them what happened to it.
#ifndef PENNADEX_DATASET_DATASOURCE_H
#define PENNADEX_DATASET_DATASOURCE_H

#include <QObject>
#include <QPointer>

class TTable;
class TField;

class TDataSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TTable* DataSet READ DataSet WRITE SetDataSet)

public:
    explicit TDataSource(QObject* owner = nullptr);

    TTable* DataSet() const;
    void SetDataSet(TTable* dataSet); // connects the table's notifications to this source's signals

signals:
    void ActiveChanged(); // opened or closed
    void DataSetChanged(); // the record window must be read anew (open, refresh, filter, big moves)
    void DataSetScrolled(int distance); // the cursor moved; the window scrolled by DISTANCE rows (0: only within)
    void RecordChanged(TField* field); // a field of the current record changed (nullptr: several / all)
    void StateChanged(); // browsing / editing / inserting changed
    void UpdateData(); // before a post: controls write their pending input into the fields
    void FocusControl(TField* field); // a control should take the focus on FIELD (e.g. a required field)

private:
    QPointer<TTable> m_dataSet;
};

#endif
