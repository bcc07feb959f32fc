# Sourced by each script. Started with an empty environment (env -i), bash
# searches a PATH of its own but hands none to the programs it starts, and
# CMake, among others, finds its own files through PATH.
if [ -z "$(printenv PATH)" ]; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
# The project's version, as CMakeLists.txt gives it.
projectversion() { sed -n 's/^project(imagetotxt VERSION \([0-9.]*\) .*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt"; }
