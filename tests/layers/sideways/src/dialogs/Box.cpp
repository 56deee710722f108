// A dialog that reaches across into the session: the check must refuse it.
#include "session/Session.h"
