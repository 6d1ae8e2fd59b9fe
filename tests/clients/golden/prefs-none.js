// Mozilla User Preferences
// The private profile of the web-browsing sessions through the provider's proxy.

user_pref("browser.offline", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage", "about:blank");
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("network.proxy.type", 0);
