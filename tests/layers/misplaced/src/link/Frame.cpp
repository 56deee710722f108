// A link file that reaches up into the window: the check must refuse it.
#include "window/Form.h"
