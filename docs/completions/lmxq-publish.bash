# bash completion for lmxq-publish
_lmxq_publish() {
  local cur prev command
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  command=${COMP_WORDS[1]}
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "keygen descriptor --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --package|--sign)
      # One name a line, so that a name with spaces stays one; readline quotes it.
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    --out)
      local IFS=$'\n'
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    --url|--ssl-url|--cdn-host|--cdn-min-speed|--version|--jobs)
      return ;;
  esac
  case $command in
    keygen)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--force" -- "$cur"))
      else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
        compopt -o filenames 2>/dev/null
      fi ;;
    descriptor)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--package --url --ssl-url --cdn-host --cdn-min-speed --version --sign --no-blocks --jobs --force --out" -- "$cur"))
      fi ;;
  esac
}
complete -F _lmxq_publish lmxq-publish
