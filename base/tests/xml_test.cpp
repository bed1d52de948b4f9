#include "base/xml.hpp"
