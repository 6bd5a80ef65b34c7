# Shared by the scripts: install Debian packages that are missing, with sudo when not root.
install_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

build_packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev binutils python3 python3-pytest python3-numpy python3-pil libstb-dev libcli11-dev
  nlohmann-json3-dev libboost1.74-dev)

# The learning's drawn captures (tools/learn/draw_labels.py): Pillow and the face it draws.
learn_packages=(python3-pil fonts-dejavu-core)

# The bindings: Mono for the C# binding (System.Drawing decodes the captures of its tests and
# example host), what pip needs to install the Python package offline with the library and the
# tool it builds, mypy to check its types, and Dask for its batch on a cluster.
binding_packages=(mono-mcs mono-runtime libmono-system-drawing4.0-cil libgdiplus python3
  python3-venv python3-pip python3-setuptools python3-wheel python3-pytest python3-numpy
  python3-pil git cmake ninja-build g++ libstb-dev libcli11-dev nlohmann-json3-dev libboost1.74-dev
  python3-mypy python3-dask python3-distributed)

# The Windows DLL and tool: the MinGW-w64 cross compiler (posix threads) and its binutils
# (dlltool makes the MSVC import library), the tool's header-only libraries, Wine to run the
# test host and the tool, and clang with lld to link a host as MSVC's linker does; pip with
# setuptools and wheel for the Windows wheel; the NuGet client, Mono and xbuild to install the
# NuGet package and build a host from it as .NET projects do.
windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libstb-dev libcli11-dev nlohmann-json3-dev libboost1.74-dev wine64 clang
  lld cmake ninja-build g++ python3-pip python3-setuptools python3-wheel nuget mono-mcs
  mono-runtime mono-xbuild libmono-system-drawing4.0-cil libgdiplus)

# The template table generator: FreeType; the font packages are those named in its face lists
# (tools/model-gen/faces.txt and held-out.txt).
model_packages=(cmake ninja-build g++ pkg-config libfreetype-dev libgtest-dev libstb-dev libcli11-dev
  nlohmann-json3-dev)
model_font_packages() {
  awk '!/^#/ && NF { print $1 }' tools/model-gen/faces.txt tools/model-gen/held-out.txt | sort -u
}

# The browser evaluation set: Debian's Chromium, driven headless by playwright-core from the npm
# registry (eval/browser); the faces' packages are listed by eval/make_browser_corpus.py.
browser_packages=(chromium python3-pil python3-numpy)

# playwright-core (eval/browser's lock file) in build/eval-node/node_modules, installed with npm
# when missing or when the lock file changed; it never downloads a browser.
install_playwright() {
  local modules=build/eval-node
  command -v node >/dev/null && command -v npm >/dev/null || install_packages nodejs npm
  if ! cmp -s eval/browser/package-lock.json "$modules/package-lock.json" ||
    [ ! -d "$modules/node_modules/playwright-core" ]; then
    rm -rf "$modules"
    mkdir -p "$modules"
    cp eval/browser/package.json eval/browser/package-lock.json "$modules/"
    (cd "$modules" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# The Windows text renderer of the evaluation (eval/gdi), cross-built with MinGW-w64 as a project
# of its own into build/gdi-render; eval/make_gdi_corpus.py runs it under Wine.
build_gdi_renderer() {
  cmake -S eval/gdi -B build/gdi-render -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build build/gdi-render >/dev/null
}
