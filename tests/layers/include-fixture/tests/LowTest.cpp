#include "low/Inner.h"
#include "tests/Helper.h"
