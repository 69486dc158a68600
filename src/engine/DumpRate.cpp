/*
 * Works out the bytes per second since Start and the time left at that speed, and holds back
 * updates that come too soon.
 */
#include "engine/DumpRate.h"

namespace {
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
} // namespace

QString RateText(qint64 bytes, qint64 elapsedMs, qint64 remaining) {
  if (bytes <= 0 || elapsedMs <= 0) return QString();
  const qint64 rate = bytes * kMsPerSecond / elapsedMs;
  QString text = QString("%1 B/s").arg(rate);
  // Below one byte a second the rate rounds to 0 and cannot divide.
  if (rate <= 0) return text;
  // 920000 bytes at 2764 B/s take 332.9 seconds, so 333, shown as 0:05:33.
  const qint64 left = (std::max<qint64>(remaining, 0) + rate - 1) / rate; // whole seconds, up
  return text + QString(", %1:%2:%3 left")
                    .arg(left / kSecondsPerHour)
                    .arg(left % kSecondsPerHour / kSecondsPerMinute, 2, 10, QChar('0'))
                    .arg(left % kSecondsPerMinute, 2, 10, QChar('0'));
}

void RateMeter::Start(qint64 done) {
  m_clock.start();
  m_start = done;
  // Makes the first Update due at once.
  m_shownAt = -kRateUpdateMs;
}

std::optional<QString> RateMeter::Update(qint64 done, qint64 total) {
  if (!m_clock.isValid()) Start(done);
  const qint64 now = m_clock.elapsed();
  if (now - m_shownAt < kRateUpdateMs) return std::nullopt;
  m_shownAt = now;
  return RateText(done - m_start, now, total - done);
}
