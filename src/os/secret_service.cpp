#include "os/secret_service.h"

#include <string.h>

#include <libsecret/secret.h>

#include "base/unicode.h"

namespace os {
namespace {

// Items written by other tools with the same two attributes are found too: the schema name is not matched.
SecretSchema make_schema() {
  SecretSchema schema{};
  schema.name = "org.plovik.Credential";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema kSchema = make_schema();

constexpr std::string_view kUnavailablePrefix = "Couldn't access platform storage: ";
constexpr std::string_view kFailurePrefix = "Platform failure: ";

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
};

SecretServiceError make_error(SecretServiceErrorKind kind, const GError* error) {
  const std::string_view prefix = kind == SecretServiceErrorKind::unavailable ? kUnavailablePrefix : kFailurePrefix;
  return {kind, std::string(prefix) + (error != nullptr && error->message != nullptr ? error->message : "unknown error")};
}

/// An item call that failed because the bus or the provider went away is the store being unavailable; any
/// other failure (a locked collection, a refused prompt, a missing collection) is the operation failing.
SecretServiceError item_error(const GError* error) {
  const bool gone = error != nullptr && (error->domain == G_IO_ERROR ||
                                         (error->domain == G_DBUS_ERROR &&
                                          (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                           error->code == G_DBUS_ERROR_NO_SERVER ||
                                           error->code == G_DBUS_ERROR_DISCONNECTED)));
  return make_error(gone ? SecretServiceErrorKind::unavailable : SecretServiceErrorKind::operation_failed, error);
}

/// The session's Secret Service, connected once and shared by libsecret; the caller unrefs it.
SecretServiceResult<SecretService*> connect() {
  ErrorHolder holder;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &holder.error);
  if (service == nullptr) return tl::unexpected(make_error(SecretServiceErrorKind::unavailable, holder.error));
  return service;
}

struct ServiceRef {
  SecretService* service;
  ~ServiceRef() { g_object_unref(service); }
};

GHashTable* attributes(const std::string& service, const std::string& account) {
  return secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr);
}

/// Runs `call` with the connected service and owned copies of the two address texts.
template <class Call>
auto with_service(std::string_view service, std::string_view account, Call call)
    -> decltype(call(std::declval<SecretService*>(), std::string(), std::string())) {
  auto connected = connect();
  if (!connected) return tl::unexpected(std::move(connected.error()));
  ServiceRef ref{*connected};
  return call(ref.service, std::string(service), std::string(account));
}

SecretServiceResult<std::optional<std::string>> lookup(SecretService* connected, const std::string& service,
                                                       const std::string& account) {
  ErrorHolder holder;
  GHashTable* wanted = attributes(service, account);
  // The raw value, whatever content type another tool stored it with, so undecodable text is reported
  // instead of looking like a missing entry.
  SecretValue* value = secret_service_lookup_sync(connected, &kSchema, wanted, nullptr, &holder.error);
  g_hash_table_unref(wanted);
  if (holder.error != nullptr) return tl::unexpected(item_error(holder.error));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes, length);
  // libsecret keeps the value in memory it wipes when the last reference goes.
  secret_value_unref(value);
  if (!base::is_valid_utf8(secret)) {
    explicit_bzero(secret.data(), secret.size());
    return tl::unexpected(
        SecretServiceError{SecretServiceErrorKind::operation_failed, "Password data is not valid UTF-8"});
  }
  std::optional<std::string> out(std::move(secret));
  // A short secret moved out of a string leaves its bytes in the string's own buffer.
  explicit_bzero(secret.data(), secret.capacity());
  return out;
}

SecretServiceResult<void> store(SecretService* connected, const std::string& service, const std::string& account,
                                std::string_view secret) {
  ErrorHolder holder;
  GHashTable* wanted = attributes(service, account);
  GList* items =
      secret_service_search_sync(connected, &kSchema, wanted, SECRET_SEARCH_UNLOCK, nullptr, &holder.error);
  g_hash_table_unref(wanted);
  if (holder.error != nullptr) return tl::unexpected(item_error(holder.error));

  SecretServiceResult<void> result;
  if (items != nullptr) {
    // Rewriting keeps the item: its label and attributes stay as they are.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    if (!secret_item_set_secret_sync(SECRET_ITEM(items->data), value, nullptr, &holder.error)) {
      result = tl::unexpected(item_error(holder.error));
    }
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    return result;
  }
  const std::string label = account + "." + service;
  std::string text(secret);
  const gboolean stored =
      secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                 &holder.error, "service", service.c_str(), "account", account.c_str(), nullptr);
  explicit_bzero(text.data(), text.size());
  if (!stored) return tl::unexpected(item_error(holder.error));
  return {};
}

SecretServiceResult<void> clear(SecretService*, const std::string& service, const std::string& account) {
  ErrorHolder holder;
  // FALSE without an error: nothing was stored under these attributes.
  secret_password_clear_sync(&kSchema, nullptr, &holder.error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (holder.error != nullptr) return tl::unexpected(item_error(holder.error));
  return {};
}

}  // namespace

SecretServiceResult<std::optional<std::string>> secret_service_get(std::string_view service,
                                                                   std::string_view account) {
  return with_service(service, account, &lookup);
}

SecretServiceResult<void> secret_service_set(std::string_view service, std::string_view account,
                                             std::string_view secret) {
  return with_service(service, account,
                      [secret](SecretService* connected, const std::string& service_text,
                               const std::string& account_text) {
                        return store(connected, service_text, account_text, secret);
                      });
}

SecretServiceResult<void> secret_service_delete(std::string_view service, std::string_view account) {
  return with_service(service, account, &clear);
}

}  // namespace os
