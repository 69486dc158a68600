#pragma once
// The port properties report: 123 rows, one column per present COM port.
#include "platform/PortInfo.h"
#include "serial/PortList.h"

#include <QString>
#include <QStringList>

struct DevRegProps;

// One port's column, a cell per row label: its device, then the blocks read
// from the device; a block that cannot be read stays blank and is reported.
QStringList PortReportColumn(const QString& portName, const DevRegProps& props);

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
struct PortReportEntry {
  QString PortName;
  std::shared_ptr<DevRegProps> Props;
};
std::vector<PortReportEntry> PortReportEntries(const DeviceList& listing);
// Every present COM port's column as the report shows it, read from the
// devices (each is opened to read its settings).
struct PortReportCells {
  QString PortName;
  QStringList Cells;
};
std::vector<PortReportCells> ReadPortReportColumns();
// The cells of each block, in row order: rows 3-9, 11-79, 81-85, 87-113, 115-123.
QStringList CommConfigCells(const CommConfigInfo& config);
QStringList CommPropCells(const CommPropInfo& props);
QStringList CommTimeoutCells(const CommTimeoutsInfo& timeouts);
QStringList DcbCells(const DcbInfo& dcb);
QStringList DevicePropCells(const DevRegProps& props);
