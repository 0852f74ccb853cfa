# Sourced by the other scripts: makes sure the build tools and libraries are
# installed. As root the missing Debian packages are installed; otherwise the
# one command that installs them is printed and the script stops.
MORVANE_PACKAGES="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev"

morvane_setup() {
  local missing=""
  for p in $MORVANE_PACKAGES; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = "0" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
      echo "Installing$missing failed" >&2; exit 1; }
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
}

morvane_jobs() { nproc 2>/dev/null || echo 2; }
