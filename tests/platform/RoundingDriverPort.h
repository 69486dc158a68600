#pragma once
// A port whose driver does not set some rates as asked, as some USB adapters
// do: it puts another rate on the line, or keeps the one it had. The line then
// really runs at that rate, so a simulated handbox answers at it.
#include "platform/LineSpeed.h"

#include <map>

template <class TPort> class RoundingDriverPort : public TPort {
public:
  static constexpr int kKeepsOldRate = -1;
  // Asked rate -> the rate the driver sets instead (or kKeepsOldRate).
  std::map<int, int> Substitutes;

protected:
  int AppliedLineSpeed(int fd) override {
    const auto it = Substitutes.find(this->Baud());
    if (it != Substitutes.end())
      SetLineSpeed(fd, it->second == kKeepsOldRate ? m_last : it->second);
    m_last = GetLineSpeed(fd);
    return m_last;
  }

private:
  int m_last = 9600;
};
