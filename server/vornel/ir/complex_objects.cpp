#include "vornel/ir/complex_objects.hpp"
