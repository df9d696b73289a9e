// Stand-in for the device's system properties: an in-process table that tests can set,
// falling back to the environment variable named after the property with every '.'
// replaced by '_' (vendor.zorp.nocturnix.dump_enable -> vendor_zorp_nocturnix_dump_enable).
#pragma once

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value (at most PROP_VALUE_MAX - 1 characters) into `value` and returns its
// length; a missing or empty property gives "" and 0.
int __system_property_get(const char* name, char* value);

// Sets a table entry (a null value removes it); the table wins over the environment.
void platformSetProperty(const char* name, const char* value);
void platformClearProperties(void);

#ifdef __cplusplus
}
#endif
