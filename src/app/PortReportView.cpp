/*
 * Lays the port properties out in a tree widget used as a table, with a numbered row for each
 * report label and a column for each port. PreparePortReportRows has to run before a column is
 * added, because cells go only into rows that already exist.
 */
#include "app/PortReportView.h"

#include "serial/PortList.h"
#include "serial/PortReport.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
constexpr int kNoColumnWidth = 30;
constexpr int kDescColumnWidth = 150;
constexpr int kPortColumnWidth = 90;
} // namespace

void AddReportRow(QTreeWidget* listView, const QString& label) {
  auto* item = new QTreeWidgetItem(listView);
  // The constructor has already added the row, so the count includes it and the first row is
  // numbered 1.
  item->setText(0, QString::number(listView->topLevelItemCount()));
  item->setText(1, label);
}

void PreparePortReportRows(QTreeWidget* listView) {
  listView->clear();
  if (listView->columnCount() < 2) {
    listView->setColumnCount(2);
    listView->headerItem()->setText(0, "No");
    listView->headerItem()->setText(1, "Desc");
    listView->setColumnWidth(0, kNoColumnWidth);
    listView->setColumnWidth(1, kDescColumnWidth);
  }
  for (const QString& label : PortReportLabels())
    AddReportRow(listView, label);
}

void AddPortReportColumn(const QString& portName, const DevRegProps& props, QTreeWidget* listView) {
  AddPortReportCells(portName, PortReportColumn(portName, props), listView);
}

void AddPortReportCells(const QString& portName, const QStringList& cells, QTreeWidget* listView) {
  const int column = listView->columnCount();
  listView->setColumnCount(column + 1);
  listView->headerItem()->setText(column, portName);
  listView->setColumnWidth(column, kPortColumnWidth);
  // Cells match the labels by position; a short list is filled up with blanks, and cells beyond
  // the last row are dropped.
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    listView->topLevelItem(i)->setText(column, i < cells.size() ? cells[i] : QStringLiteral(" "));
}

void FillPortReport(QTreeWidget* listView, const std::vector<PortReportCells>& columns) {
  PreparePortReportRows(listView);
  for (const PortReportCells& c : columns)
    AddPortReportCells(c.PortName, c.Cells, listView);
}

void BuildPortReport(QTreeWidget* listView) {
  FillPortReport(listView, ReadPortReportColumns());
}
