#include "low/Api.h"
#include "low/Inner.h"
