# Sourced by the other scripts: makes sure the build tools and libraries are
# installed. As root the missing Debian packages are installed; otherwise the
# one command that installs them is printed and the script stops.
# libxml2-utils: xmllint, with which the tests validate and read back the XML reports.
# libhts-dev (found with pkg-config): htslib, with which `morvane import vcf` reads VCF and BCF.
# chromium-headless-shell: a real browser in which the tests render report.html (no console errors, every
# section drawn); the tests are skipped with a message where it is absent.
MORVANE_PACKAGES="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libxml2-utils libhts-dev chromium-headless-shell"

# The fuzz targets (scripts/fuzz.sh) need clang and its sanitizer and
# libFuzzer runtime.
MORVANE_FUZZ_PACKAGES="clang libclang-rt-dev"

# The optional MPI build (-DMORVANE_MPI=ON, scripts/test-mpi.sh): OpenMPI, so
# that the chains of one run can be spread over the machines of a cluster
# (mpirun -np K morvane --chains K). The plain build needs none of it.
MORVANE_MPI_PACKAGES="openmpi-bin libopenmpi-dev"

morvane_setup() { morvane_install $MORVANE_PACKAGES; }
morvane_setup_fuzz() { morvane_install $MORVANE_FUZZ_PACKAGES; }
morvane_setup_mpi() { morvane_install $MORVANE_MPI_PACKAGES; }

morvane_install() {
  local missing=""
  for p in "$@"; do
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
