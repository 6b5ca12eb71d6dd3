// A platform file that uses the facades below it: it compiles with the include paths of
// every platform target (the control of the upward-include check).
#include "fatfs.h"
