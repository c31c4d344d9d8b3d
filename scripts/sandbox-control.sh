# shellcheck shell=bash
# Sourced by scripts/demo and scripts/check-image: the sandbox's control answers, in plain
# bash (no curl needed).

# sandbox_control PORT PATH: the body of the answer to a GET of the control PATH.
sandbox_control() {
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$2" >&3
  local answer
  answer=$(cat <&3)
  exec 3>&-
  printf '%s' "${answer#*$'\r\n\r\n'}"
}
