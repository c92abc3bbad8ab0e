#pragma once

// A finished ESC/POS ticket sent to an installed queue as one RAW spooler
// job, so the driver passes the bytes to the printer untouched.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <cups/cups.h>

#include "lib/command.hpp"
#include "thermal/device_checks.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {

inline constexpr std::string_view kRawJobName = "Quolvane Zelto - comprobante";

inline constexpr std::string_view kQueueGoneText = "La impresora ya no está instalada. Actualiza la lista de Windows";
inline constexpr std::string_view kVirtualQueueText =
    "Selecciona una impresora térmica ESC/POS física; para PDF usa Imprimir con Windows";
inline constexpr std::string_view kOpenQueueText =
    "Windows no pudo abrir la impresora seleccionada. Revisa su controlador y permisos";
inline constexpr std::string_view kRawJobRefusedText =
    "Windows no aceptó el trabajo RAW ESC/POS. Revisa que el controlador admita impresión térmica";
inline constexpr std::string_view kStartPageText = "No se pudo iniciar la página térmica";
inline constexpr std::string_view kUncertainSpoolText =
    "Envío parcial o incierto a la cola de Windows. Revisa la cola y el papel antes de repetir; no hubo reintento "
    "automático";
inline constexpr std::string_view kJobCloseText =
    "Windows no confirmó el cierre del trabajo. Revisa la cola y el papel antes de repetir";

// How long cancelling a failed job may take; it runs even after the deadline.
inline constexpr std::chrono::milliseconds kCancelJobLimit{2000};

// The device thread's work of `print_thermal_windows`: checks the name and
// the ticket again, lists the queues afresh, refuses a missing or virtual
// queue, then spools one RAW job; a job that fails after it was created is
// cancelled. `after_job_created` lets tests hold the worker there.
PrintOutcome windows_print_worker(std::string_view printer_name, const TicketBytes& ticket, DeviceDeadline deadline,
                                  const std::function<void()>& after_job_created = {});

// The document and its write loop within an open job.
PrintOutcome write_spooler_job(DeviceDeadline deadline, http_t* spooler, const TicketBytes& ticket,
                               std::string_view queue_name, int job_id);

// The `print_thermal_windows` command.
CommandResult print_thermal_windows(TaskContext& context, std::string printer_name, TicketBytes data);

}  // namespace orvix
