#include "vornel/roles.hpp"
