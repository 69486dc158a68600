#pragma once
// Sees the events an object gets, before the object handles them, for tests
// that count paints, layouts or resizes, or act at one of them.
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QWidget>
#include <functional>
#include <utility>

class EventWatch : public QObject {
public:
  EventWatch(QObject* watched, std::function<void(QEvent*)> seen) : m_seen(std::move(seen)) {
    watched->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    m_seen(e);
    return false;
  }

private:
  std::function<void(QEvent*)> m_seen;
};

// The widths of the areas a widget is asked to paint.
struct PaintedWidths {
  explicit PaintedWidths(QWidget* w)
      : Watch(w, [this](QEvent* e) {
          if (e->type() == QEvent::Paint)
            Widths << static_cast<QPaintEvent*>(e)->region().boundingRect().width();
        }) {}
  QList<int> Widths;
  EventWatch Watch;
};
