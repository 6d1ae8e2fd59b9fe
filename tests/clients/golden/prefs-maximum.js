// Mozilla User Preferences
// The private profile of the web-browsing sessions through the provider's proxy.

user_pref("browser.offline", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage", "http://m.zenthar-sat.example/");
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("network.proxy.type", 1);
user_pref("network.proxy.share_proxy_settings",true);
user_pref("network.proxy.ftp_port",3119);
user_pref("network.proxy.gopher_port",3119);
user_pref("network.proxy.http_port",3119);
user_pref("network.proxy.ssl_port",3119);
user_pref("network.proxy.socks_port",3119);
user_pref("network.proxy.ftp","proxy.zenthar-sat.example");
user_pref("network.proxy.gopher","proxy.zenthar-sat.example");
user_pref("network.proxy.http","proxy.zenthar-sat.example");
user_pref("network.proxy.ssl","proxy.zenthar-sat.example");
user_pref("network.proxy.socks","proxy.zenthar-sat.example");
user_pref("permissions.default.image",2);
user_pref("network.proxy.no_proxies_on","localhost, 127.0.0.1, 192.168.0.0/16, 172.16.0.0/12, 10.0.0.0/8");
