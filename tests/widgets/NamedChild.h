#pragma once
// The parts of a window, found by their object names as a user's tools find them.
#include <QObject>
#include <QString>
#include <cstdlib>
#include <gtest/gtest.h>

// The child of parent named name, of type T. A missing one ends the test
// program at once, naming it, instead of a crash on a null pointer later on.
template <class T> T* NamedChild(const QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  if (!child) {
    ADD_FAILURE() << parent.metaObject()->className() << " has no "
                  << T::staticMetaObject.className() << " named \"" << name << "\"";
    std::abort();
  }
  return child;
}
