#pragma once
// The speed of a running dump and the time it still needs.
#include <QElapsedTimer>
#include <QString>
#include <optional>

// How often the rate is shown afresh; more often only flickers.
constexpr int kRateUpdateMs = 250;

// "2764 B/s, 0:05:33 left" from the bytes read in elapsedMs and the bytes still to
// read; empty until something has been read.
QString RateText(qint64 bytes, qint64 elapsedMs, qint64 remaining);

// Measures from the first byte of this run, so a resumed run's rate is its own.
class RateMeter {
public:
  void Start(qint64 done);
  // The text to show now, or nothing while the last one is fresh enough.
  std::optional<QString> Update(qint64 done, qint64 total);

private:
  QElapsedTimer m_clock;
  qint64 m_start = 0;
  qint64 m_shownAt = -kRateUpdateMs;
};
