/*
 * Gives the observer's constructor and destructor their default bodies, out of line.
 */
#include "net/http/connection_change_observer.h"

namespace net {

ConnectionChangeObserver::ConnectionChangeObserver() = default;
ConnectionChangeObserver::~ConnectionChangeObserver() = default;

}  // namespace net
