#include "vornel/ir/analyzer_readers.hpp"
