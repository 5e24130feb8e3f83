// SPDX-License-Identifier: GPL-3.0-or-later
// Settings of a window's non-visual components (table, data source), kept in its .ui as dynamic properties.
#ifndef PENNADEX_CONTROLS_COMPONENTS_H
#define PENNADEX_CONTROLS_COMPONENTS_H

class QWidget;

// Applies every dynamic property of FORM named "Component.Property" to the descendant QObject whose objectName is
// Component, through its Q_PROPERTY of that name, in the order the properties were set on the form. Examples:
// "TableLista.TableName" = "PennadexParadox.DB", "TableLista.FilterOptions" = "foCaseInsensitive",
// "DataSourceLista.DataSet" = "TableLista", "DBGrid1.DataSource" = "DataSourceLista".
// A property whose type is a QObject pointer takes the name of another component of the form; enum and flag
// properties take their key names ("foCaseInsensitive|foNoPartialCompare"). Setting a property may throw (the
// table component refuses some changes while open); the exception passes through.
// Throws std::runtime_error for a component or property that does not exist or a value that does not convert:
// a window definition that does not match its components is a programming error.
// Called by a form's constructor right after setupUi and after it has created its non-visual components.
void ApplyComponentSettings(QWidget* form);

#endif
