#include "base/py.hpp"
