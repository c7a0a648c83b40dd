// The one session of the process.
#include "session.h"

Session gSession;

Session& CurrentSession() { return gSession; }
