// A platform file that reaches up into the firmware: it must not compile with the include
// paths of any platform target.
#include "cardstore.h"
