# Sourced: sets up a Wine prefix inside a build tree and a persistent wineserver for it.
# Wine's helpers inherit the output pipes of the first process that starts them, which would
# make CTest wait for them; so the server is started first, detached from every pipe.
build_dir=$(cd "$1" && pwd)
export WINEPREFIX="$build_dir/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WINEPATH
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init </dev/null >/dev/null 2>&1 || true
fi
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
wine_env_stop() { WINEPREFIX="$WINEPREFIX" wineserver -k </dev/null >/dev/null 2>&1 || true; }
