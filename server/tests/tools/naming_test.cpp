#include "vornel/tools/naming.hpp"
