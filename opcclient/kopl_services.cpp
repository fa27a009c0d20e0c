/*
 * Keeps one process-wide KoplServices record and routes each shorthand to the function installed
 * there. When that function is empty, messages, log lines and exceptions go to the debugger
 * output, a beep does nothing, and server creation or the wait for a server goes through the rpc
 * transport. SetServices swaps the whole record at once, so any field left empty in the new record
 * falls back, even if an earlier record had set it. Both transport calls build their options in
 * TransportOptions from the apartment, the computer name and the call timeout when one is set.
 */
#include "opcclient/kopl_services.h"

#include "platform/com/rpc/client.h"
#include "platform/debug_output.h"

namespace kopl {

namespace {

// Set at start by the main thread; read only there afterwards.
KoplServices& Current() {
  // Made by the first call to any function here, so a SetServices at start finds the record
  // already in place.
  static KoplServices* services = new KoplServices;  // never destroyed: used up to the end of the run
  return *services;
}

platform::com::rpc::ActivationOptions TransportOptions(const std::string& computer_name,
                                                       platform::com::Apartment& apartment) {
  platform::com::rpc::ActivationOptions options;
  options.apartment = &apartment;
  options.computer_name = computer_name;
  // The timeout is copied only when it is set, for example 5000 gives each server call 5000 ms.
  // Otherwise options keeps its own default.
  if (Current().call_timeout_ms) options.call_timeout_ms = *Current().call_timeout_ms;
  return options;
}

}  // namespace

const KoplServices& Services() { return Current(); }

// The new record replaces every field. A record without log, for instance, sends later lines to
// the debug output.
void SetServices(KoplServices services) { Current() = std::move(services); }

void ShowMessage(const std::string& text) {
  // The debug output is used only when no message box is installed, and the text gets a newline.
  if (Current().message_box) return Current().message_box(text);
  platform::OutputDebugString(text + "\n");
}

void Beep() {
  // Unlike the other shorthands there is no fallback: with no beep installed, nothing happens.
  if (Current().beep) Current().beep();
}

void LogLine(const std::string& line) {
  if (Current().log) return Current().log(line);
  platform::OutputDebugString(line + "\n");
}

void HandleException(const std::exception& e) {
  if (Current().handle_exception) return Current().handle_exception(e);
  platform::OutputDebugString(std::string(e.what()) + "\n");
}

platform::com::HRESULT CreateServerObject(const platform::com::CLSID& clsid, const std::string& computer_name,
                                          platform::com::Apartment& apartment,
                                          std::shared_ptr<platform::com::IUnknown>* out, std::string* error_text) {
  // An installed create_server, such as a test's, takes over completely; the transport is used
  // only when the field is empty.
  if (Current().create_server) return Current().create_server(clsid, computer_name, apartment, out, error_text);
  return CreateServerByTransport(clsid, computer_name, apartment, out, error_text);
}

std::shared_ptr<void> AwaitServerObject(const platform::com::CLSID& clsid, const std::string& computer_name,
                                        platform::com::Apartment& apartment,
                                        std::function<void(std::shared_ptr<platform::com::IUnknown>)> on_back) {
  if (Current().await_server) return Current().await_server(clsid, computer_name, apartment, std::move(on_back));
  return AwaitServerByTransport(clsid, computer_name, apartment, std::move(on_back));
}

platform::com::HRESULT CreateServerByTransport(const platform::com::CLSID& clsid, const std::string& computer_name,
                                               platform::com::Apartment& apartment,
                                               std::shared_ptr<platform::com::IUnknown>* out,
                                               std::string* error_text) {
  return platform::com::rpc::CreateServer(clsid, TransportOptions(computer_name, apartment), out, error_text);
}

std::shared_ptr<void> AwaitServerByTransport(const platform::com::CLSID& clsid, const std::string& computer_name,
                                             platform::com::Apartment& apartment,
                                             std::function<void(std::shared_ptr<platform::com::IUnknown>)> on_back) {
  return platform::com::rpc::AwaitServer(clsid, TransportOptions(computer_name, apartment), std::move(on_back));
}

}  // namespace kopl
