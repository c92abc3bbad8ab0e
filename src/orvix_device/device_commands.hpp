#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kPairingAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kPairingCodeLength = 12;
inline constexpr std::size_t kMaxDeviceNameCodePoints = 80;
inline constexpr std::size_t kMaxDeviceDocumentIdLength = 128;
inline constexpr std::size_t kMinDevicePathBytes = 12;
inline constexpr std::size_t kMaxDevicePathBytes = 2'000;

inline constexpr std::string_view kActivationRefusedText =
    "Introduce el código de vinculación y el nombre de este Orvix.";
inline constexpr std::string_view kDeviceRequestRefusedText = "La operación no está disponible en Orvix.";
inline constexpr std::string_view kNotPairedText = "Vincula este Orvix desde Zelto.";

// The page's service call for the paired terminal to make.
struct DeviceRequest {
    std::string device_document_id;
    std::string path;
    std::string method;
    std::optional<framework::Json> body;  // a JSON null counts as absent
};

// The trimmed device name when code and name may be sent to activation.
std::expected<std::string, std::string> check_activation(std::string_view code, std::string_view name);

// Whether the terminal may ask the service for this call.
std::expected<void, std::string> check_device_request(const DeviceRequest& request);

CommandResult orvix_device_status(TaskContext& context);
CommandResult orvix_device_activate(TaskContext& context, std::string code, std::string name);
CommandResult orvix_device_context(TaskContext& context);
CommandResult orvix_device_request(TaskContext& context, DeviceRequest request);

}  // namespace orvix

// The `request` argument: exactly these members, the three texts required.
template <>
struct framework::ArgValue<orvix::DeviceRequest> {
    static std::expected<orvix::DeviceRequest, std::string> read(const framework::Json& value);
};
