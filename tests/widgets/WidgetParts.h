/*
 * Gives tests typed access to the labels, buttons and actions of ProgressBox, ExportDialog and
 * MemoForm. The single parts come through NamedChild, so a part whose name or type has changed
 * stops the test program with a message instead of returning null. FormatButtons collects several
 * parts and only records a failure. The windows keep ownership of what is returned.
 */
#pragma once
// The parts of the widgets' windows that tests drive or read, by their object
// names: TaskLabel(box) is the box's "Label1", and so on.
#include "widgets/ListViewExport.h"
#include "widgets/MemoForm.h"
#include "widgets/NamedChild.h"
#include "widgets/ProgressBox.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

inline QLabel* TaskLabel(const ProgressBox& box) {
  return NamedChild<QLabel>(box, "Label1");
}
inline QLabel* DetailLabel(const ProgressBox& box) {
  return NamedChild<QLabel>(box, "Label2");
}
inline QProgressBar* ProgressBar(const ProgressBox& box) {
  return NamedChild<QProgressBar>(box, "PBProcess");
}
inline QPushButton* CancelButton(const ProgressBox& box) {
  return NamedChild<QPushButton>(box, "BCancel");
}

inline QGroupBox* FormatsGroup(const ExportDialog& d) {
  return NamedChild<QGroupBox>(d, "formatsGroup");
}
// One per format, in ExportFormats() order.
inline QList<QRadioButton*> FormatButtons(const ExportDialog& d) {
  // The format buttons share one object name, which also keeps the dialog's other radio buttons
  // out of the list.
  const QList<QRadioButton*> buttons = d.findChildren<QRadioButton*>("formatButton");
  // A wrong count fails the test but the list is still returned, so check its size before
  // indexing.
  EXPECT_EQ(buttons.size(), ExportFormats().size()) << "format buttons of the export dialog";
  return buttons;
}
inline QRadioButton* ToFileButton(const ExportDialog& d) {
  return NamedChild<QRadioButton>(d, "toFileButton");
}
inline QRadioButton* ViewOnlyButton(const ExportDialog& d) {
  return NamedChild<QRadioButton>(d, "viewOnlyButton");
}
inline QPushButton* ExportButton(const ExportDialog& d) {
  return NamedChild<QPushButton>(d, "exportButton");
}
// An overload chosen by the window's type; the object name differs from the one in ProgressBox.
inline QPushButton* CancelButton(const ExportDialog& d) {
  return NamedChild<QPushButton>(d, "cancelButton");
}

inline QAction* SaveToFileAction(const MemoForm& f) {
  return NamedChild<QAction>(f, "saveToFileAction");
}
inline QAction* FontAction(const MemoForm& f) {
  return NamedChild<QAction>(f, "fontAction");
}
inline QAction* ExitAction(const MemoForm& f) {
  return NamedChild<QAction>(f, "exitAction");
}
inline ListViewExport* ListExporter(const MemoForm& f) {
  return NamedChild<ListViewExport>(f, "listExporter");
}
