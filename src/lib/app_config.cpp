#include "lib/app_config.hpp"

namespace orvix {

framework::AppConfig app_config() {
    return framework::AppConfig{
        .product_name = "Quolvane Orvix",
        .identifier = QUOLVANE_IDENTIFIER,
        .version = "0.4.3",
    };
}

}  // namespace orvix
