export type Platform = "windows" | "macos" | "linux";

/** The platform from the web view's platform text. */
export function platformOf(platformText: string): Platform {
  if (/^(Mac|iPhone|iPad)/.test(platformText)) return "macos";
  if (platformText.startsWith("Win")) return "windows";
  return "linux";
}

export const platform: Platform = platformOf(typeof navigator === "undefined" ? "" : navigator.platform);

/**
 * The locale every Intl constructor of the interface uses. Under LANG=C the web view's default locale
 * carries the POSIX variant, which orders names by code point and writes numbers without grouping; the
 * variant is dropped so names sort and numbers read as people expect.
 */
export function interfaceLocale(defaultLocale: string): string {
  const cleaned = defaultLocale.replace(/-u-va-posix\b/i, "").replace(/-u$/i, "");
  try {
    return Intl.getCanonicalLocales(cleaned)[0] ?? "en-US";
  } catch {
    return "en-US";
  }
}

export const locale: string = interfaceLocale(new Intl.DateTimeFormat().resolvedOptions().locale);

/** Number with the locale's digit grouping. */
export function formatCount(value: number, inLocale: string = locale): string {
  return new Intl.NumberFormat(inLocale).format(value);
}
