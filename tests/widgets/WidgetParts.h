#pragma once
// The parts of the widgets' windows that tests drive or read, by their object
// names: TaskLabel(box) is the box's "Label1", and so on.
#include "widgets/NamedChild.h"
#include "widgets/ProgressBox.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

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
