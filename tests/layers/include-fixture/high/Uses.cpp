#include "high/High.h"
#include "low/Inner.h"
#include "side/Side.h"
#include <string>
