#pragma once

#include <QGuiApplication>

namespace zandrel::frame {

// The wait cursor while a routine holds the GUI thread (a file fetch); restored however the
// routine ends. A box that tells of the routine's failure comes after it, in plain code, so that
// the box is read and closed with the ordinary cursor.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace zandrel::frame
