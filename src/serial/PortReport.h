#pragma once
// The port properties report: 123 rows, one column per present COM port.
#include "platform/PortInfo.h"
#include "serial/PortList.h"

#include <QString>
#include <QStringList>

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

// The 123 row labels, in row order.
const QStringList& PortReportLabels();
// The COM entries of a device listing in column order: "COM" + the number cut
// to three digits, with the entry's properties. Other entries are dropped.
struct TPortReportEntry {
  QString PortName;
  std::shared_ptr<TDevRegProps> Props;
};
std::vector<TPortReportEntry> PortReportEntries(const TDeviceList& listing);
// The cells of each block, in row order: rows 3-9, 11-79, 81-85, 87-113, 115-123.
QStringList CommConfigCells(const TCommConfigInfo& config);
QStringList CommPropCells(const TCommPropInfo& props);
QStringList CommTimeoutCells(const TCommTimeoutsInfo& timeouts);
QStringList DcbCells(const TDcbInfo& dcb);
QStringList DevicePropCells(const TDevRegProps& props);
