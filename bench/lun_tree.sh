# SPDX-License-Identifier: Apache-2.0
# lun_tree SAMPLE DEST LUNS: a tree at DEST (the directory that stands for
# /config) of LUNS copies of the binary-report LUN of the sample tree
# SAMPLE, spread over the four backstores, each with its own name and UUID.
lun_tree() {
  local sample=$1/target dest=$2 luns=$3 i b d
  local backstores=(epio_0 fileio_0 multifile_0 iblock_0)
  mkdir -p "$dest/target/core"
  cp "$sample/version" "$dest/target/"
  for ((i = 0; i < luns; i++)); do
    b=${backstores[i % 4]}
    d=$dest/target/core/$b/LUN_$i
    mkdir -p "$(dirname "$d")"
    cp -r "$sample/core/epio_0/LUN_0" "$d"
    printf 'lun-%05d\n' "$i" >"$d/attrib/lun_name"
    printf '6001405%025x\n' "$i" >"$d/attrib/uuid"
  done
}
