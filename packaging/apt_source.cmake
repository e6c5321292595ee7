# The operator's apt repository that the launcher's package may name as its update source
# (NK_APT_REPO) with the keyring whose keys must sign it (NK_APT_KEYRING). The address is written
# as it stands into a file that apt reads as root, so only an https address made of characters
# that cannot end its field, start a comment or add an option is taken (no spaces, newlines, `#`,
# `[`, `]`, nor `user@`: a password there would be readable by every local user). The keyring must
# be binary, as apt reads a `.gpg` file: an armored export would make every update fail.
#
# nk_apt_source_error(REPO KEYRING OUT) sets OUT to the reason the pair is refused, or to "" when
# it is usable (both empty means: no source entry).
function(nk_apt_source_error repo keyring out)
  set(error "")
  set(host "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(path "(/[A-Za-z0-9._~%/+-]*)?")
  if(repo STREQUAL "")
    if(NOT keyring STREQUAL "")
      set(error "NK_APT_KEYRING is given without NK_APT_REPO, the repository it would sign")
    endif()
  elseif(NOT repo MATCHES "^https://(${host}|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?${path}$")
    string(CONCAT error "NK_APT_REPO must be an https:// address of letters, digits and ._~%/+- only "
              "(no spaces, line breaks or user name), as it goes into an apt source file: '${repo}'")
  elseif(keyring STREQUAL "")
    string(CONCAT error "NK_APT_REPO needs NK_APT_KEYRING, the binary keyring of the key that signs the "
              "repository (gpg --export KEY > FILE)")
  elseif(NOT EXISTS "${keyring}" OR IS_DIRECTORY "${keyring}")
    set(error "NK_APT_KEYRING: there is no file ${keyring}")
  else()
    # A binary keyring starts with a public-key packet: tag 6 in the old (0x98-0x9b) or the new
    # (0xc6) packet format. An armored one starts with "-----BEGIN".
    file(READ "${keyring}" first_byte LIMIT 1 HEX)
    if(NOT first_byte MATCHES "^(98|99|9a|9b|c6)$")
      string(CONCAT error "NK_APT_KEYRING: ${keyring} is not a binary OpenPGP keyring "
                "(export it with gpg --export, without --armor)")
    endif()
  endif()
  set(${out} "${error}" PARENT_SCOPE)
endfunction()
