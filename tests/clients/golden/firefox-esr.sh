#!/bin/bash
exec -a "$0" "@DATA@/firefox-esr/x-bin" -profile "@DATA@/firefox-esr/profile.Brisko"

