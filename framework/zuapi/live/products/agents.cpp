// Commercial and hardening agents: the readers of facts particular to one agent (its
// version file, its connection or onboarding state). None is written yet; an agent's
// readers go here, declared in product_readers.h and listed in its table.
#include "products/product_readers.h"
#include "products/reader_support.h"
