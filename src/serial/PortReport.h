#pragma once
// The port properties report: 123 rows, one column per present COM port.
#include <QString>

class QTreeWidget;
struct TDevRegProps;

void BuildPortReport(QTreeWidget* listView);
void PreparePortReportRows(QTreeWidget* listView);
void AddReportRow(QTreeWidget* listView, const QString& label);
void AddPortReportColumn(const QString& portName, const TDevRegProps& props, QTreeWidget* listView);
void PutReportValue(QTreeWidget* listView, int& row, int cell, const QString& text);

QString ProviderTypeName(unsigned value);
QString ServiceMaskText(unsigned value);
QString DtrControlName(unsigned value);
QString RtsControlName(unsigned value);
QString ParityName(unsigned value);
QString StopBitsName(unsigned value);
