# bash completion for lmxq-get
_lmxq_get() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -o|--out|-O|--blocks)
      # One name a line, so that a name with spaces stays one; readline quotes it.
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      [[ $prev != --blocks && "-" == "$cur"* ]] && COMPREPLY+=("-")
      compopt -o filenames 2>/dev/null
      return ;;
    -u|--url|--size|--md5|--sha256|--ips|--max-sources|--cdn-host|--cdn-min-speed|-H|--header|-A|--user-agent|--limit-rate|--retry|--connect-timeout|--max-time)
      return ;;
    --checksum)
      COMPREPLY=($(compgen -W "md5= sha-256=" -- "$cur"))
      compopt -o nospace 2>/dev/null
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--url --out --size --md5 --sha256 --blocks --checksum --force --continue --ips --max-sources --cdn-host --cdn-min-speed --header --user-agent --limit-rate --retry --connect-timeout --max-time --quiet --verbose --help --version -u -o -O -c -H -A -q -h -V" -- "$cur"))
  fi
}
complete -F _lmxq_get lmxq-get
