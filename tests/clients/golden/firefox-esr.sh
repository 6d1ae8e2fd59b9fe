#!/bin/bash
export MOZ_REMOTE_SETTINGS_DEVTOOLS=1 MOZ_CRASHREPORTER_DISABLE=1
exec -a "$0" "@DATA@/firefox-esr/x-bin" -profile "@DATA@/firefox-esr/profile.Brisko" "$@"

