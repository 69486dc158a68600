#pragma once
// The port properties report shown in a list view.
#include <QString>

class QTreeWidget;
struct TDevRegProps;

void BuildPortReport(QTreeWidget* listView);
// The number and label columns with one row per report label.
void PreparePortReportRows(QTreeWidget* listView);
void AddReportRow(QTreeWidget* listView, const QString& label);
void AddPortReportColumn(const QString& portName, const TDevRegProps& props, QTreeWidget* listView);
