#pragma once
// The port properties report shown in a list view.
#include <QString>

class QTreeWidget;
struct DevRegProps;

#include "serial/PortReport.h"

// Reads the devices and fills the view, on one thread.
void BuildPortReport(QTreeWidget* listView);
// Fills the view with columns read before (on the worker, which opens the devices).
void FillPortReport(QTreeWidget* listView, const std::vector<PortReportCells>& columns);
// The number and label columns with one row per report label.
void PreparePortReportRows(QTreeWidget* listView);
void AddReportRow(QTreeWidget* listView, const QString& label);
void AddPortReportColumn(const QString& portName, const DevRegProps& props, QTreeWidget* listView);
void AddPortReportCells(const QString& portName, const QStringList& cells, QTreeWidget* listView);
