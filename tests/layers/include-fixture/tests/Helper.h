#pragma once
#include "low/Inner.h"
