#include "high/High.h"
#include "low/Api.h"
#include "Helper.h"
#include "low/Extra.h"
